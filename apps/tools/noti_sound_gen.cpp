// Writes the program's notice sound, "noti.wav": a short rising chime of two
// bell-like notes, synthesised here (no recording goes into it), as 16-bit
// mono PCM at 22,050 Hz. Run by the build (apps/tools/CMakeLists.txt); the
// same input gives the same bytes, so the package is reproducible.
//
//   noti_sound_gen <output.wav>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// One note: a sine with a quieter octave above it for a bell's brightness,
// a 4 ms rise (no click) and an exponential fall.
struct TNote {
  double StartSec;
  double LengthSec;
  double Hz;
  double DecaySec;  // the time to fall to 1/e
};

// C6 then E6, the second starting while the first still rings: 0.45 s in
// all, the loudest sample about half of full scale (-6 dBFS), loud enough
// to notice beside speech and well clear of clipping where the notes meet.
const TNote kNotes[] = {{0.000, 0.300, 1046.50, 0.090}, {0.110, 0.340, 1318.51, 0.110}};
constexpr double kLengthSec = 0.45;
constexpr double kPeak = 0.5;

void PutLe(std::string& aOut, uint32_t aValue, int aBytes) {
  for (int i = 0; i < aBytes; ++i) aOut += static_cast<char>((aValue >> (8 * i)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  const int frames = static_cast<int>(kLengthSec * kRate);
  std::vector<double> mix(static_cast<size_t>(frames), 0.0);
  for (const TNote& n : kNotes) {
    const int first = static_cast<int>(n.StartSec * kRate);
    const int count = static_cast<int>(n.LengthSec * kRate);
    for (int i = 0; i < count && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double rise = std::min(1.0, t / 0.004);
      // The last 20 ms fade to silence, so that a note never ends on a step.
      const double tail = std::min(1.0, (n.LengthSec - t) / 0.020);
      const double env = rise * tail * std::exp(-t / n.DecaySec);
      const double wave =
          std::sin(2 * kPi * n.Hz * t) + 0.25 * std::sin(2 * kPi * 2 * n.Hz * t + 0.5);
      mix[static_cast<size_t>(first + i)] += env * wave;
    }
  }
  double loudest = 0;
  for (double v : mix) loudest = std::max(loudest, std::fabs(v));
  const double gain = loudest > 0 ? kPeak / loudest : 0;

  std::string samples;
  for (double v : mix) {
    const long s = std::lround(v * gain * 32767.0);
    PutLe(samples, static_cast<uint32_t>(static_cast<int16_t>(s)), 2);
  }
  std::string wav = "RIFF";
  PutLe(wav, static_cast<uint32_t>(36 + samples.size()), 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);         // format chunk size
  PutLe(wav, 1, 2);          // PCM
  PutLe(wav, 1, 2);          // mono
  PutLe(wav, kRate, 4);      // frames a second
  PutLe(wav, kRate * 2, 4);  // bytes a second
  PutLe(wav, 2, 2);          // bytes a frame
  PutLe(wav, 16, 2);         // bits a sample
  wav += "data";
  PutLe(wav, static_cast<uint32_t>(samples.size()), 4);
  wav += samples;

  const std::string tmp = std::string(argv[1]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
