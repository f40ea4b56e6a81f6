#pragma once
// A speaker-independent acoustic model of US English trained on human speech (the CMU
// Sphinx model Debian ships as pocketsphinx-en-us), used to force-align a few known words
// inside a short stretch of a recording. Only such stretches are ever scored, never a whole
// recording, so the cost stays a small part of the aligner's.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ps_decoder_s;
struct fsg_model_s;

namespace quillon::align {

// Where the model is looked for when no folder is given: the folder holding the acoustic
// model ("en-us") and its pronouncing dictionary ("cmudict-en-us.dict").
inline constexpr const char* kDefaultAcousticModelFolder = "/usr/share/pocketsphinx/model/en-us";

// A word the dictionary lacks (a Mandarin syllable, a name), named by the model phones it is
// spoken with: "W AO" becomes "~W_AO". Such a name never collides with a dictionary word.
std::string phoneSpelledWord(std::string_view phones);
// The phones of a phone-spelled word, empty for any other word.
std::string phonesOfSpelledWord(std::string_view word);

struct WordSpan {
    std::string word;   // as in the dictionary, alternative pronunciation marks removed
    int startMs = 0;    // from the start of the scored stretch
    int endMs = 0;      // exclusive
};

class AcousticModel {
public:
    // Loads the pronouncing dictionary and checks the model files. nullptr with `error`
    // saying what is missing when the model cannot be used.
    static std::unique_ptr<AcousticModel> load(const std::string& folder, std::string& error);

    // The word as the dictionary spells it (lower case), empty when it has no pronunciation.
    std::string dictionaryWord(std::string_view word) const;
    // Every pronunciation of a dictionary word, phones separated by spaces.
    const std::vector<std::string>* pronunciations(const std::string& word) const;
    const std::string& modelFolder() const { return m_modelFolder; }

private:
    AcousticModel() = default;
    std::string m_modelFolder;
    std::unordered_map<std::string, std::vector<std::string>> m_dictionary;
};

// One decoder; not for use from two threads at once (make one per thread).
class WordAligner {
public:
    // Fine: every frame, for placing a few words inside a stretch of a few seconds. Coarse:
    // every other frame, for scoring whole lines, where speed matters more than timing.
    enum class Detail { Fine, Coarse };
    explicit WordAligner(const AcousticModel& model, Detail detail = Detail::Fine);
    ~WordAligner();
    WordAligner(const WordAligner&) = delete;
    WordAligner& operator=(const WordAligner&) = delete;

    bool ready() const { return m_decoder != nullptr; }
    // Aligns to `samples` (16 kHz, mono) any tail of `ending` (its last word required) followed
    // by any head of `starting` (its first word required); either may be empty. Words are
    // dictionary words or phone-spelled ones. Silence and
    // noise may fall between words. The spans of the words found, in order; false when the
    // words cannot be fitted to the stretch at all.
    bool align(std::span<const int16_t> samples, const std::vector<std::string>& ending,
               const std::vector<std::string>& starting, std::vector<WordSpan>& words);

    // How well the words, said in order over the whole stretch (silence and noise allowed
    // around and between them), fit the sound: the acoustic log-likelihood the model gives
    // them, in the model's log units. False when they cannot be fitted at all.
    bool scoreWords(std::span<const int16_t> samples, const std::vector<std::string>& words, int64_t& score);
    // The same for the best sequence of any phones at all: what the stretch scores when
    // nothing is known of what is said. Words said there score close to it; other speech
    // scores far below it.
    bool scorePhoneLoop(std::span<const int16_t> samples, int64_t& score);

    // Where in the stretch the words are said in order, when other speech may come before and
    // after them: the spans of the words, in order; false when they cannot be fitted at all.
    bool locateWords(std::span<const int16_t> samples, const std::vector<std::string>& words,
                     std::vector<WordSpan>& spans);

private:
    bool addWord(const std::string& word);
    bool addWords(const std::vector<std::string>& words);
    bool addPhoneWords();
    // Makes the grammar the decoder's search (and lets go of it).
    bool useGrammar(fsg_model_s* fsg);
    bool decode(std::span<const int16_t> samples, int64_t& acoustic, std::vector<WordSpan>* words);
    const AcousticModel& m_model;
    ps_decoder_s* m_decoder = nullptr;
    std::unordered_map<std::string, bool> m_known;
    std::vector<int16_t> m_dithered;
    int m_grammars = 0;
    bool m_phoneLoop = false;
    bool m_phoneLoopActive = false;
    bool m_phoneWords = false;
};

} // namespace quillon::align
