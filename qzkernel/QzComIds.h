// The identifiers under which the automation objects that wrap frames, arrays and file
// references are known: one interface and one class identifier per object. They are fixed
// for good: scripting clients and stored settings may name them.
#pragma once

#include "qzkernel/platform/QzUnknown.h"

// {5DF3ABA5-DF33-412B-8C95-E4CDF647AEA9}
inline constexpr IID IID_IQzFrame = {0x5df3aba5, 0xdf33, 0x412b,
                                     {0x8c, 0x95, 0xe4, 0xcd, 0xf6, 0x47, 0xae, 0xa9}};
// {58F837BA-DFA5-4C48-9DD3-52CC046F8303}
inline constexpr CLSID CLSID_QzComFrame = {0x58f837ba, 0xdfa5, 0x4c48,
                                           {0x9d, 0xd3, 0x52, 0xcc, 0x04, 0x6f, 0x83, 0x03}};
// {CC30750A-D5FB-49B0-8AAC-3005D83AD638}
inline constexpr IID IID_IQzArray = {0xcc30750a, 0xd5fb, 0x49b0,
                                     {0x8a, 0xac, 0x30, 0x05, 0xd8, 0x3a, 0xd6, 0x38}};
// {D8EA0C17-1410-4099-81F5-AA63BD7F57F5}
inline constexpr CLSID CLSID_QzComArray = {0xd8ea0c17, 0x1410, 0x4099,
                                           {0x81, 0xf5, 0xaa, 0x63, 0xbd, 0x7f, 0x57, 0xf5}};
// {1D22BB55-6925-4231-A3D4-CD9741C12F97}
inline constexpr IID IID_IQzFileRef = {0x1d22bb55, 0x6925, 0x4231,
                                       {0xa3, 0xd4, 0xcd, 0x97, 0x41, 0xc1, 0x2f, 0x97}};
// {0B3EF2E8-B0EF-4DCD-A27C-21D0B849E223}
inline constexpr CLSID CLSID_QzComFileRef = {0x0b3ef2e8, 0xb0ef, 0x4dcd,
                                             {0xa2, 0x7c, 0x21, 0xd0, 0xb8, 0x49, 0xe2, 0x23}};
