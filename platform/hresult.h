// HRESULT-style result codes, as the system's interfaces report them.
#pragma once

#include <cstdint>

namespace platform {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000EU);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005U);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057U);

inline constexpr bool Failed(HRESULT hr) {
  return hr < 0;
}
inline constexpr bool Succeeded(HRESULT hr) {
  return hr >= 0;
}

}  // namespace platform
