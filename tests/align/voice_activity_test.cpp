/*
 * Runs made-up sound through the feature extractor and the speech detector and checks the
 * likelihood of speech frame by frame. The signals are computed, so the place where sound starts,
 * changes and stops is known exactly, and the frame ranges in the tests follow from it at 100
 * frames a second. The filling of short dips is tested separately on hand-written values.
 */
#include "align/acoustic_features.h"
#include "align/voice_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillon::align {
namespace {

std::vector<float> likelihoodOf(const std::vector<int16_t>& samples)
{
    // The rate must match the one signal() computes its samples for.
    FeatureExtractor extractor(16000);
    int frames = extractor.frameCount(static_cast<int64_t>(samples.size()));
    std::vector<float> cepstra(static_cast<size_t>(frames) * kCepstra), energy(frames);
    extractor.compute(samples, frames, cepstra.data(), energy.data());
    return speechLikelihood(energy, cepstra);
}

float meanOver(const std::vector<float>& values, size_t from, size_t to)
{
    // The range leaves out its end and must not be empty, as its length is the divisor.
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += values[i];
    return static_cast<float>(sum / (to - from));
}

// Steady sound between quiet stretches, and sound whose spectrum jumps every 60 ms the way
// speech moves from sound to sound.
std::vector<int16_t> signal(bool changing, int changeFrom = 16000)
{
    // Six seconds with sound from second 1 to second 5, so frames 100 to 499 carry it.
    std::vector<int16_t> samples(16000 * 6, 0);
    const double vowels[][3] = {{700, 1200, 2600}, {300, 2300, 3000}, {350, 800, 2400}, {500, 1500, 2500}};
    uint32_t noise = 1;
    for (int i = 16000; i < 16000 * 5; ++i) {
        double t = i / 16000.0;
        // 960 samples are 60 ms. Five pieces, four vowels and a noise burst, repeat every 300 ms.
        int piece = (i / 960) % 5;
        double x = 0;
        if (!changing || i < changeFrom) {
            for (double f : {220.0, 277.0, 330.0, 440.0})
                x += std::sin(2 * M_PI * f * t) * 0.2;
        } else if (piece == 4) {
            noise = noise * 1664525u + 1013904223u;
            x = (int((noise >> 16) % 2001) - 1000) / 2000.0; // a fricative-like burst
        } else {
            for (double f : vowels[piece])
                x += std::sin(2 * M_PI * f * t) * std::sin(2 * M_PI * 120 * t) * 0.25;
        }
        samples[i] = static_cast<int16_t>(x * 12000);
    }
    return samples;
}

TEST(VoiceActivityTest, TellsChangingSoundFromSteadySoundAndQuiet)
{
    std::vector<float> steady = likelihoodOf(signal(false));
    std::vector<float> changing = likelihoodOf(signal(true));
    // Frames 150 to 449 keep half a second away from both ends of the sound, so onset and fade do
    // not weigh in.
    EXPECT_LT(meanOver(steady, 150, 450), 0.2f) << "a held chord is not speech";
    EXPECT_GT(meanOver(changing, 150, 450), 0.6f);
    // Stops 200 ms before the sound begins; the range from 520 starts 200 ms after it ends.
    EXPECT_LT(meanOver(changing, 0, 80), 0.05f) << "digital silence";
    EXPECT_LT(meanOver(changing, 520, 600), 0.05f);
    std::vector<float> silent = likelihoodOf(std::vector<int16_t>(16000 * 2, 0));
    EXPECT_LT(meanOver(silent, 0, silent.size()), 0.01f);
}

TEST(VoiceActivityTest, ABedRightBeforeSpeechIsNotSpeech)
{
    // A held chord from 1 s, speech-like change from 3 s: the first word must not pull the
    // start of speech back into the bed.
    std::vector<float> likelihood = likelihoodOf(signal(true, 16000 * 3));
    EXPECT_LT(meanOver(likelihood, 150, 270), 0.2f);
    // Checked singly because a mean could hide one high frame. The change is at frame 300, so this
    // covers 300 to 160 ms before it.
    for (size_t f = 270; f < 285; ++f)
        EXPECT_LT(likelihood[f], 0.5f) << "frame " << f << " is " << (300 - f) * 10 << " ms before the change";
    EXPECT_GT(meanOver(likelihood, 310, 450), 0.6f);
}

TEST(VoiceActivityTest, FillsOnlyShortDipsBetweenSpeech)
{
    struct Case {
        const char* name;
        std::vector<float> in;
        std::vector<float> out;
    };
    // The reach is 2 frames. A filled dip rises to the lower of its two sides: 0.1 between 0.8 and
    // 0.6 becomes 0.6.
    const std::vector<Case> cases = {
        {"short dip filled", {1, 0, 1}, {1, 1, 1}},
        {"dip as long as the reach filled", {1, 0, 0, 1}, {1, 1, 1, 1}},
        {"long dip kept", {1, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 1}},
        {"edges are not dips", {0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 0}},
        {"partial likelihoods", {0.8f, 0.1f, 0.6f}, {0.8f, 0.6f, 0.6f}},
    };
    for (const Case& c : cases) {
        std::vector<float> filled = fillShortDips(c.in, 2);
        EXPECT_EQ(filled, c.out) << c.name;
    }
}

} // namespace
} // namespace quillon::align
