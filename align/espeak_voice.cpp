/*
 * Drives the one espeak-ng instance of the process, either to collect samples or to get phoneme
 * names. Both public functions take the mutex first, then start the library if needed, then select
 * a voice for each run they read. The library's start and the loaded voice are remembered between
 * calls, so later calls skip that work.
 */
#include "align/espeak_voice.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace quillon::align {
namespace {

// Guards the variables below as well as the library; initialise and selectVoice expect it to be
// held already.
std::mutex g_espeakMutex;
bool g_initialised = false;
int g_sampleRate = 0;
// The loaded Voice as an int, or -1 when none is known to be loaded.
int g_currentVoice = -1;
std::vector<int16_t>* g_sink = nullptr;

// Voice names and speaking rates: close to an ordinary speaker so that the recording's
// timing and the synthetic one differ little.
const char* voiceName(Voice voice) { return voice == Voice::Mandarin ? "cmn-latn-pinyin" : "en-us"; }
int voiceRate(Voice voice) { return voice == Voice::Mandarin ? 230 : 185; }

// Called by espeak-ng during synthesis, possibly several times per run, so it appends. Returning 0
// tells the library to carry on.
int collect(short* wav, int count, espeak_EVENT*)
{
    if (wav && count > 0 && g_sink)
        g_sink->insert(g_sink->end(), wav, wav + count);
    return 0;
}

bool initialise(std::string& error)
{
    if (g_initialised)
        return true;
    // Synchronous output hands the samples to the callback instead of playing them. A failed start
    // leaves g_initialised false, so the next call tries again.
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
        error = "speech synthesizer (espeak-ng) could not start";
        return false;
    }
    espeak_SetSynthCallback(collect);
    g_sampleRate = rate;
    g_initialised = true;
    return true;
}

bool selectVoice(Voice voice, std::string& error)
{
    if (static_cast<int>(voice) == g_currentVoice)
        return true;
    if (espeak_SetVoiceByName(voiceName(voice)) != EE_OK) {
        error = std::string("speech synthesizer has no voice ") + voiceName(voice);
        // Forgetting the voice makes the next call set it afresh, even if it asks for the one
        // loaded before.
        g_currentVoice = -1;
        return false;
    }
    espeak_SetParameter(espeakRATE, voiceRate(voice), 0);
    g_currentVoice = static_cast<int>(voice);
    return true;
}

} // namespace

// On failure the samples of earlier runs stay in the result, so `error` is what tells a whole
// result from a partial one.
SynthesizedAudio synthesizeRuns(const std::vector<SpeechRun>& runs)
{
    SynthesizedAudio audio;
    std::lock_guard lock(g_espeakMutex);
    if (!initialise(audio.error))
        return audio;
    audio.sampleRate = g_sampleRate;
    g_sink = &audio.samples;
    for (const SpeechRun& run : runs) {
        if (!selectVoice(run.voice, audio.error))
            break;
        // Without the end pause espeak-ng cuts the last sound short.
        if (espeak_Synth(run.text.c_str(), run.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr) != EE_OK) {
            audio.error = "speech synthesis failed";
            break;
        }
        espeak_Synchronize();
    }
    // The sink points into this call's local result and must not outlive it.
    g_sink = nullptr;
    return audio;
}

bool phonemeNames(const std::vector<SpeechRun>& runs, std::vector<std::string>& names, std::string& error)
{
    names.assign(runs.size(), {});
    std::lock_guard lock(g_espeakMutex);
    if (!initialise(error))
        return false;
    // The voice already loaded first, then the other.
    const Voice loaded = g_currentVoice == static_cast<int>(Voice::English) ? Voice::English : Voice::Mandarin;
    // With English loaded, runs in the order Mandarin, English, Mandarin need one voice change
    // instead of three. Results are stored by run index, so the caller's order holds.
    for (Voice voice : {loaded, loaded == Voice::English ? Voice::Mandarin : Voice::English}) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].voice != voice || runs[i].text.empty())
                continue;
            if (!selectVoice(voice, error))
                return false;
            // One clause per call; the pointer runs on to the next and is null at the end.
            const void* text = runs[i].text.c_str();
            while (text) {
                const char* clause = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, '/' << 8);
                if (!clause)
                    break;
                // Empty clauses are passed over so that they add no separating space; the space
                // keeps the last word of one clause apart from the first of the next.
                if (*clause) {
                    if (!names[i].empty())
                        names[i] += ' ';
                    names[i] += clause;
                }
            }
        }
    }
    return true;
}

} // namespace quillon::align
