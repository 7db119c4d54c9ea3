/* The effect's identity and its registration resource (PiPL) in one place. Only preprocessor definitions, so that
 * Brivana.rc (through the resource compiler's preprocessor) and the C++ code (Pipl.cpp, Entry.cpp) read the same
 * text. */
#ifndef BRIVANA_HOST_REGISTRATION_H
#define BRIVANA_HOST_REGISTRATION_H

#define BRIVANA_EFFECT_NAME "Brivana"
#define BRIVANA_MATCH_NAME "Brivana Retouch"
#define BRIVANA_CATEGORY "Quorvel"
#define BRIVANA_ENTRY_POINT "EffectMain"
#define BRIVANA_SUPPORT_URL ""
#define BRIVANA_COMPANY "Quorvel"
#define BRIVANA_FILE_DESCRIPTION "Brivana effect for Premiere Pro and After Effects"

#define BRIVANA_VERSION_MAJOR 0
#define BRIVANA_VERSION_MINOR 9
#define BRIVANA_VERSION_BUGFIX 2
#define BRIVANA_VERSION_BUILD 1
#define BRIVANA_VERSION_TEXT "0.9.2"

/* PF_VERSION(0, 9, 2, PF_Stage_DEVELOP, 1); Entry.cpp checks the two agree. */
#define BRIVANA_EFFECT_VERSION 0x00049001

/* PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_DEEP_COLOR_AWARE */
#define BRIVANA_OUT_FLAGS 0x02000002
/* PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT |
 * PF_OutFlag2_SUPPORTS_THREADED_RENDERING */
#define BRIVANA_OUT_FLAGS2 0x08021400

/* PF_AE_PLUG_IN_VERSION and PF_AE_PLUG_IN_SUBVERS of the SDK the effect is written against. */
#define BRIVANA_API_VERSION 13
#define BRIVANA_API_SUBVERS 29
#define BRIVANA_RESERVED_INFO 8

#define BRIVANA_PIPL_RESOURCE_ID 16000
#define BRIVANA_PIPL_PROPERTY_COUNT 13

/* The PiPL bytes as a Windows host reads them: a 16-bit 1, the property list version 0, the property count, then
 * per property the vendor '8BIM', the key, the id 0, the data length and the data, padded to four bytes (the length
 * counts the padding). Four-character codes are little-endian 32-bit values, hence reversed as text ("MIB8" is
 * '8BIM'). Strings are Pascal strings (a length byte first), except the code entry point, a C string.
 *   W16(v): 16-bit little-endian value; W32(v): 32-bit little-endian value; BYTES(s): the bytes of a string literal
 *   without its terminating zero. */
// clang-format off
#define BRIVANA_PIPL(W16, W32, BYTES)                                                                            \
  W16(1) W32(0) W32(BRIVANA_PIPL_PROPERTY_COUNT)                                                                 \
  /* 'kind' = 'eFKT', an After Effects effect */                                                               \
  BYTES("MIB8") BYTES("dnik") W32(0) W32(4) BYTES("TKFe")                                                        \
  /* 'name' */                                                                                                   \
  BYTES("MIB8") BYTES("eman") W32(0) W32(8) BYTES("\007") BYTES(BRIVANA_EFFECT_NAME)                             \
  /* 'catg' */                                                                                                   \
  BYTES("MIB8") BYTES("gtac") W32(0) W32(8) BYTES("\007") BYTES(BRIVANA_CATEGORY)                                \
  /* '8664', the Windows x64 code entry */                                                                       \
  BYTES("MIB8") BYTES("4668") W32(0) W32(12) BYTES(BRIVANA_ENTRY_POINT) BYTES("\0\0")                            \
  /* 'ePVR', PiPL version 2.0 */                                                                                 \
  BYTES("MIB8") BYTES("RVPe") W32(0) W32(4) W16(2) W16(0)                                                        \
  /* 'eSVR', effect API version */                                                                               \
  BYTES("MIB8") BYTES("RVSe") W32(0) W32(4) W16(BRIVANA_API_VERSION) W16(BRIVANA_API_SUBVERS)                    \
  /* 'eVER', effect version */                                                                                   \
  BYTES("MIB8") BYTES("REVe") W32(0) W32(4) W32(BRIVANA_EFFECT_VERSION)                                          \
  /* 'eINF', no info flags (16 bits, padded) */                                                                  \
  BYTES("MIB8") BYTES("FNIe") W32(0) W32(4) W16(0) W16(0)                                                        \
  /* 'eGLO', global out flags */                                                                                 \
  BYTES("MIB8") BYTES("OLGe") W32(0) W32(4) W32(BRIVANA_OUT_FLAGS)                                               \
  /* 'eGL2', global out flags 2 */                                                                               \
  BYTES("MIB8") BYTES("2LGe") W32(0) W32(4) W32(BRIVANA_OUT_FLAGS2)                                              \
  /* 'eMNA', match name */                                                                                       \
  BYTES("MIB8") BYTES("ANMe") W32(0) W32(16) BYTES("\017") BYTES(BRIVANA_MATCH_NAME)                             \
  /* 'aeFL', reserved info */                                                                                    \
  BYTES("MIB8") BYTES("LFea") W32(0) W32(4) W32(0)                                                               \
  /* 'eURL', support URL: an empty Pascal string, padded */                                                      \
  BYTES("MIB8") BYTES("LRUe") W32(0) W32(4) BYTES("\0\0\0\0")
// clang-format on

#endif
