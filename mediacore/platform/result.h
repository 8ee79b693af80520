#pragma once
// Result codes of the platform layer. Negative values are failures; S_FALSE
// (a change still in progress) counts as success.
#include <cstdint>
#include <new>

namespace mediacore {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = static_cast<HRESULT>(0x80040256u);
inline constexpr HRESULT NS_E_NO_MORE_SAMPLES = static_cast<HRESULT>(0xC00D0BCFu);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Graph event codes.
inline constexpr int32_t EC_COMPLETE = 1;
inline constexpr int32_t EC_ERRORABORT = 3;
inline constexpr int32_t EC_DEVICE_LOST = 0x1F;

// Runs `work` (which answers a result code) and answers E_OUTOFMEMORY when an
// allocation inside it fails: the media platform answers with result codes,
// never with exceptions, whatever it calls.
template <typename Work>
HRESULT OutOfMemoryAsResult(Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace mediacore
