#include "align/acoustic_model.h"

#include <pocketsphinx.h>
#include <fsg_model.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace quillon::align {

namespace {

constexpr const char* kModelFiles[] = {"mdef", "means", "variances", "transition_matrices", "feat.params",
                                       "noisedict"};

std::string baseWord(const char* word)
{
    std::string w = word ? word : "";
    if (auto paren = w.find('('); paren != std::string::npos && paren > 0)
        w.resize(paren);
    return w;
}

} // namespace

std::string phoneSpelledWord(std::string_view phones)
{
    std::string word = "~";
    for (char c : phones)
        word += c == ' ' ? '_' : c;
    return word;
}

std::string phonesOfSpelledWord(std::string_view word)
{
    if (word.size() < 2 || word.front() != '~')
        return {};
    std::string phones(word.substr(1));
    std::replace(phones.begin(), phones.end(), '_', ' ');
    return phones;
}

std::unique_ptr<AcousticModel> AcousticModel::load(const std::string& folder, std::string& error)
{
    namespace fs = std::filesystem;
    const fs::path root = folder.empty() ? fs::path(kDefaultAcousticModelFolder) : fs::path(folder);
    const fs::path model = root / "en-us";
    const fs::path dictionary = root / "cmudict-en-us.dict";
    std::error_code ec;
    for (const char* name : kModelFiles) {
        if (!fs::is_regular_file(model / name, ec) || fs::file_size(model / name, ec) == 0) {
            error = "acoustic model not found: " + (model / name).string() + " is missing";
            return nullptr;
        }
    }
    if (!fs::is_regular_file(model / "sendump", ec) && !fs::is_regular_file(model / "mixture_weights", ec)) {
        error = "acoustic model not found: " + (model / "sendump").string() + " is missing";
        return nullptr;
    }
    std::ifstream in(dictionary);
    if (!in) {
        error = "pronouncing dictionary not found: " + dictionary.string();
        return nullptr;
    }
    std::unique_ptr<AcousticModel> result(new AcousticModel);
    result->m_modelFolder = model.string();
    std::string line;
    while (std::getline(in, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos || space == 0)
            continue;
        std::string phones = line.substr(space + 1);
        if (auto comment = phones.find('#'); comment != std::string::npos)
            phones.resize(comment);
        while (!phones.empty() && std::isspace(static_cast<unsigned char>(phones.back())))
            phones.pop_back();
        if (phones.empty())
            continue;
        result->m_dictionary[baseWord(line.substr(0, space).c_str())].push_back(std::move(phones));
    }
    if (result->m_dictionary.empty()) {
        error = "pronouncing dictionary is empty: " + dictionary.string();
        return nullptr;
    }
    return result;
}

std::string AcousticModel::dictionaryWord(std::string_view word) const
{
    std::string lower;
    for (char c : word) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80)
            return {};
        lower.push_back(static_cast<char>(std::tolower(u)));
    }
    // Curly apostrophes arrive as bytes >= 0x80 and were refused above; straight ones stay.
    if (lower.empty() || !m_dictionary.contains(lower))
        return {};
    return lower;
}

const std::vector<std::string>* AcousticModel::pronunciations(const std::string& word) const
{
    auto it = m_dictionary.find(word);
    return it == m_dictionary.end() ? nullptr : &it->second;
}

WordAligner::WordAligner(const AcousticModel& model, Detail detail) : m_model(model)
{
    // Whole lines are scored at every other frame against the two nearest Gaussians: a
    // quarter of the cost, and a line's fit changes little by it.
    const bool fine = detail == Detail::Fine;
    // Filler words (breath, noise, speech of no line) may fall between any two words; a
    // beam wide enough for a stretch of a few seconds. Silent frames must stay in the stream
    // (times are counted in frames); decode() dithers digital silence.
    // The free phone sequence a line is compared with uses context-free phones.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.modelFolder().c_str(), "-logfn",
                                   "/dev/null", "-fillprob", "1e-3", "-silprob", "0.1", "-beam", "1e-60",
                                   "-pbeam", "1e-60", "-wbeam", fine ? "1e-50" : "1e-60", "-bestpath", "no",
                                   "-remove_silence", "no", "-dither", "no", "-allphone_ci", "yes",
                                   "-ds", fine ? "1" : "2", "-topn", fine ? "4" : "2", nullptr);
    if (!config)
        return;
    m_decoder = ps_init(config);
    cmd_ln_free_r(config);
}

WordAligner::~WordAligner()
{
    if (!m_decoder)
        return;
    // The phone loop keeps the phones of its last stretch until it reads another, and not
    // past its end: a last, empty stretch lets them go.
    if (m_phoneLoop && ps_set_search(m_decoder, "phones") >= 0 && ps_start_utt(m_decoder) >= 0) {
        const int16_t quiet[160] = {};
        ps_process_raw(m_decoder, quiet, 160, FALSE, TRUE);
        ps_end_utt(m_decoder);
        int32 score = 0;
        ps_get_hyp(m_decoder, &score);
    }
    ps_free(m_decoder);
}

bool WordAligner::addWord(const std::string& word)
{
    if (auto it = m_known.find(word); it != m_known.end())
        return it->second;
    if (std::string phones = phonesOfSpelledWord(word); !phones.empty()) {
        bool ok = ps_add_word(m_decoder, word.c_str(), phones.c_str(), FALSE) >= 0;
        m_known[word] = ok;
        return ok;
    }
    const auto* prons = m_model.pronunciations(word);
    bool ok = prons != nullptr;
    for (size_t i = 0; ok && i < prons->size(); ++i) {
        std::string name = i == 0 ? word : word + "(" + std::to_string(i + 1) + ")";
        ok = ps_add_word(m_decoder, name.c_str(), (*prons)[i].c_str(), FALSE) >= 0;
    }
    m_known[word] = ok;
    return ok;
}

bool WordAligner::align(std::span<const int16_t> samples, const std::vector<std::string>& ending,
                        const std::vector<std::string>& starting, std::vector<WordSpan>& words)
{
    words.clear();
    if (!m_decoder || samples.size() < 1600 || (ending.empty() && starting.empty()))
        return false;
    if (!addWords(ending) || !addWords(starting))
        return false;
    // The grammar as a word graph (the decoder's grammar-text parser leaks): a chain of the
    // ending words entered at any of them, then a chain of the starting words left after any.
    const int e = static_cast<int>(ending.size()), n = e + static_cast<int>(starting.size());
    fsg_model_t* fsg = fsg_model_init("boundary", ps_get_logmath(m_decoder), 6.5f, n + 1);
    if (!fsg)
        return false;
    fsg->start_state = 0;
    fsg->final_state = n;
    for (int i = 0; i < n; ++i) {
        const std::string& word = i < e ? ending[i] : starting[i - e];
        fsg_model_trans_add(fsg, i, i + 1, 0, fsg_model_word_add(fsg, word.c_str()));
        if (i > 0 && i < e)
            fsg_model_null_trans_add(fsg, 0, i, 0);
        if (i > e)
            fsg_model_null_trans_add(fsg, i, n, 0);
    }
    if (!useGrammar(fsg))
        return false;
    int64_t acoustic = 0;
    return decode(samples, acoustic, &words) && !words.empty();
}

bool WordAligner::addWords(const std::vector<std::string>& words)
{
    for (const std::string& word : words)
        if (!addWord(word))
            return false;
    return true;
}

bool WordAligner::useGrammar(fsg_model_s* fsg)
{
    // Each grammar gets a new name: the decoder keeps searches by name.
    const std::string name = "w" + std::to_string(m_grammars++ % 2);
    const bool set = ps_set_fsg(m_decoder, name.c_str(), fsg) >= 0 && ps_set_search(m_decoder, name.c_str()) >= 0;
    fsg_model_free(fsg); // the search holds its own reference
    return set;
}

bool WordAligner::decode(std::span<const int16_t> samples, int64_t& acoustic, std::vector<WordSpan>* words)
{
    acoustic = 0;
    // A new stream for every stretch: the noise estimate starts afresh, so a stretch aligns
    // the same whichever stretches this decoder took before.
    if (ps_start_stream(m_decoder) < 0 || ps_start_utt(m_decoder) < 0)
        return false;
    // Digital silence gets a little dither (one step up on about every fourth sample), the
    // same for every stretch, for the same reason.
    m_dithered.assign(samples.begin(), samples.end());
    uint32_t state = 1;
    for (int16_t& v : m_dithered) {
        state = state * 1664525u + 1013904223u;
        if ((state >> 30) == 0 && v < INT16_MAX)
            ++v;
    }
    ps_process_raw(m_decoder, m_dithered.data(), m_dithered.size(), FALSE, TRUE);
    ps_end_utt(m_decoder);
    int32 score = 0;
    if (!ps_get_hyp(m_decoder, &score))
        return false;
    if (!words && m_phoneLoopActive) {
        acoustic = score;
        return true;
    }
    for (ps_seg_t* seg = ps_seg_iter(m_decoder); seg; seg = ps_seg_next(seg)) {
        int32 ascr = 0, lscr = 0, lback = 0;
        ps_seg_prob(seg, &ascr, &lscr, &lback);
        acoustic += ascr;
        const char* word = ps_seg_word(seg);
        // Silence, fillers and the grammar's empty steps ("(NULL)") are not words.
        if (!words || !word || word[0] == '<' || word[0] == '[' || word[0] == '(')
            continue;
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        words->push_back({baseWord(word), first * 10, (last + 1) * 10});
    }
    return true;
}

bool WordAligner::scoreWords(std::span<const int16_t> samples, const std::vector<std::string>& words, int64_t& score)
{
    if (!m_decoder || samples.size() < 1600 || words.empty() || !addWords(words))
        return false;
    const int n = static_cast<int>(words.size());
    fsg_model_t* fsg = fsg_model_init("line", ps_get_logmath(m_decoder), 6.5f, n + 1);
    if (!fsg)
        return false;
    fsg->start_state = 0;
    fsg->final_state = n;
    for (int i = 0; i < n; ++i)
        fsg_model_trans_add(fsg, i, i + 1, 0, fsg_model_word_add(fsg, words[i].c_str()));
    if (!useGrammar(fsg))
        return false;
    return decode(samples, score, nullptr);
}

namespace {

constexpr const char* kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY",
                                   "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY",
                                   "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};

std::string phoneWord(const char* phone)
{
    return std::string("+") + phone + "+";
}

} // namespace

bool WordAligner::addPhoneWords()
{
    if (m_phoneWords)
        return true;
    for (const char* phone : kPhones)
        if (ps_add_word(m_decoder, phoneWord(phone).c_str(), phone, FALSE) < 0)
            return false;
    m_phoneWords = true;
    return true;
}

bool WordAligner::locateWords(std::span<const int16_t> samples, const std::vector<std::string>& words,
                              std::vector<WordSpan>& spans)
{
    spans.clear();
    if (!m_decoder || samples.size() < 1600 || words.empty() || !addPhoneWords() || !addWords(words))
        return false;
    // Any phones (speech of something else), the words, any phones again. A phone of other
    // speech costs a little, so the words are taken where they fit better than free phones.
    const int n = static_cast<int>(words.size());
    fsg_model_t* fsg = fsg_model_init("locate", ps_get_logmath(m_decoder), 6.5f, n + 2);
    if (!fsg)
        return false;
    fsg->start_state = 0;
    fsg->final_state = n + 1;
    constexpr float otherPhone = 0.05f;
    for (const char* phone : kPhones) {
        int id = fsg_model_word_add(fsg, phoneWord(phone).c_str());
        fsg_model_trans_add(fsg, 0, 0, fsg_model_log(fsg, otherPhone), id);
        fsg_model_trans_add(fsg, n + 1, n + 1, fsg_model_log(fsg, otherPhone), id);
    }
    for (int i = 0; i < n; ++i)
        fsg_model_trans_add(fsg, i == 0 ? 0 : i, i + 1, 0, fsg_model_word_add(fsg, words[i].c_str()));
    // The chain's states 1..n; the last word leads to n, then on to the closing loop.
    fsg_model_null_trans_add(fsg, n, n + 1, 0);
    if (!useGrammar(fsg))
        return false;
    std::vector<WordSpan> all;
    int64_t acoustic = 0;
    if (!decode(samples, acoustic, &all))
        return false;
    for (WordSpan& span : all)
        if (span.word.empty() || span.word[0] != '+')
            spans.push_back(std::move(span));
    return spans.size() == words.size();
}

bool WordAligner::scorePhoneLoop(std::span<const int16_t> samples, int64_t& score)
{
    if (!m_decoder || samples.size() < 1600)
        return false;
    if (!m_phoneLoop) {
        if (ps_set_allphone(m_decoder, "phones", nullptr) < 0)
            return false;
        m_phoneLoop = true;
    }
    if (ps_set_search(m_decoder, "phones") < 0)
        return false;
    m_phoneLoopActive = true;
    const bool ok = decode(samples, score, nullptr);
    m_phoneLoopActive = false;
    return ok;
}

} // namespace quillon::align
