// Edits a document, keeps its journal, says so through a file and waits to be killed:
// the crash half of the journal test.
#include "subtitle/cue_document.h"
#include "subtitle/edit_journal.h"

#include <chrono>
#include <fstream>
#include <thread>

using namespace quillon::subtitle;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    CueDocument doc;
    SubtitleList list;
    for (int i = 0; i < 3; ++i) {
        SubtitleEntry e;
        e.index = i + 1;
        e.start = TimeCode::fromSeconds(i * 2);
        e.end = TimeCode::fromSeconds(i * 2 + 1);
        e.text = "cue " + std::to_string(i);
        list.push_back(e);
    }
    doc.reset(list);
    doc.setText(1, "edited\ttext");
    doc.splitCue(2, 3, TimeCode::fromSeconds(4.5));
    doc.setText(0, "");
    EditJournal journal(argv[1]);
    JournalContent content{"/media/talk.mp4", "/subs/talk.srt", "", "GBK", doc.toSubtitleList()};
    if (!journal.write(content))
        return 3;
    std::ofstream(argv[2]) << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(30)); // the test kills it long before
    return 4;
}
