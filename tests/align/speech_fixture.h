#pragma once
// Recordings made at test time from voices other than the aligner's own: English from
// flite, Mandarin from an espeak-ng variant with another pitch and speed. Each line is
// trimmed to its speech so the true start and end are known to the sample.

#include "support/temp_folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::align::test {

struct FixtureLine {
    // What is said, as pieces spoken back to back: "en:" pieces by flite, "zh:" by espeak-ng,
    // "rec:PATH" a person's recording cut to its speech, "gap:SECONDS" a pause.
    std::vector<std::string> pieces;
    double pauseAfter = 0.6;   // seconds of quiet after the line
    bool spoken = true;        // false: the line is in the transcript but never said
    double breathBefore = 0;   // seconds of an audible breath, then a short pause, before the line
};

struct FixtureRecording {
    std::vector<int16_t> samples;  // 16 kHz mono
    std::vector<int> startMs;      // per fixture line; -1 when not spoken
    std::vector<int> endMs;
};

// Recordings of real people shipped in pocketsphinx-testdata, as "rec:" pieces: audiobook
// sentences by one reader and card names by other speakers.
inline const std::string kTestdataFolder = "/usr/share/pocketsphinx/test/data/";
inline std::string bookSentence(const char* id)
{
    return "rec:" + kTestdataFolder + "librivox/sense_and_sensibility_01_austen_64kb-" + id + ".wav";
}
inline std::string cardName(const char* id) { return "rec:" + kTestdataFolder + "cards/" + id + ".wav"; }
bool testdataInstalled();

// A scratch folder removed when the object goes.
class TempFolder {
public:
    const std::string& path() const { return m_path; }

private:
    quillon::test::TempDir m_folder {"quillon-align-test"};
    std::string m_path = m_folder.path().string();
};

// Speaks the lines into one recording, with `leadSeconds` of quiet first and a faint
// steady hiss throughout (no digital silence). Fails the calling test when a tool fails.
FixtureRecording makeRecording(const std::vector<FixtureLine>& lines, const std::string& folder, double leadSeconds = 0.8);

// Mixes steady pink noise at `levelDb` dB full scale under the whole recording.
bool addNoiseBed(std::vector<int16_t>& samples, const std::string& folder, double levelDb);

// Writes 16-bit PCM WAV.
void writeWave(const std::string& path, const std::vector<int16_t>& samples, int sampleRate = 16000, int channels = 1);

std::string joinLines(const std::vector<std::string>& lines, const char* lineEnd = "\n");

} // namespace quillon::align::test
