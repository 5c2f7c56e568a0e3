// Whether this build runs under AddressSanitizer: IDX2BMP_ADDRESS_SANITIZER is
// defined to 1 when it does, with GCC and with clang.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define IDX2BMP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IDX2BMP_ADDRESS_SANITIZER 1
#endif
#endif
