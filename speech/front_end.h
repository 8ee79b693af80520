#pragma once
// The acoustic model's feature front end over whole takes, and the floor of
// noise the features of a take's sound are computed over.
#include <fe.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace speech {

// The cepstra of one take, one row per frame.
struct Features {
  mfcc_t** rows = nullptr;
  int32 frames = 0;

  Features() = default;
  Features(const Features&) = delete;
  Features& operator=(const Features&) = delete;
  Features(Features&& other) noexcept;
  ~Features();

  // A copy for a pass that normalises the rows in place.
  bool CopyTo(Features& copy, size_t width) const;
};

// Adds the floor of white noise (uniform, the same sequence for every take)
// to a take for a decoder that computes its features itself. Stretches of
// digital silence otherwise give the feature extraction the logarithm of zero
// energy and silence that fits no model; a floor below any microphone's own
// makes clean takes score like real ones. It follows the take's level, so
// that the same speech louder or quieter gives about the same features.
void AddDither(std::vector<int16_t>& samples);

// A feature front end of its own, in the steps the decoder's acoustic model
// takes for a whole take.
class FrontEnd {
 public:
  // Nothing when the front end cannot be made from the decoder's `config`.
  static std::unique_ptr<FrontEnd> Of(cmd_ln_t* config);
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  ~FrontEnd();

  // Cepstra per frame.
  size_t Width() const;

  // The features the decoder itself computes from `samples`. False when the
  // front end fails; `features` is to be empty.
  bool Compute(const std::vector<int16_t>& samples, Features& features);

  // The features of `sound` over the floor AddDither adds: the same draw of
  // its noise, its power added to each band of every frame's spectrum rather
  // than the noise to the samples. Rounded into the samples, the noise's
  // spectrum changes a little with the take's level, and in the quiet before
  // a weak onset that is enough to make it fit a fricative or a stop's
  // closure at one level and silence at the next; added to the spectrum, the
  // floor follows the level exactly. As Compute over the dithered sound where
  // the front end's spectra do not give its own cepstra.
  bool ComputeOverFloor(const std::vector<int16_t>& sound, Features& features);

 private:
  FrontEnd(fe_t* cepstra, fe_t* spectra, int lifter);
  bool SpectraGiveCepstra();
  void CepstraOverFloor(const Features& spectra, const Features* floor, double scale,
                        Features& features) const;

  fe_t* cepstra_ = nullptr;
  fe_t* spectra_ = nullptr;  // the same steps up to each band's log power
  int lifter_ = 0;
  // Whether the spectra give the front end's own cepstra, so that the floor
  // can be added to them.
  bool spectralFloor_ = false;
};

}  // namespace speech
