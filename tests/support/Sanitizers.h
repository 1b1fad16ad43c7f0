#pragma once

// Which sanitizer this file is compiled under, as 0 or 1: gcc names its sanitizers with
// macros, clang answers through __has_feature.
#if defined (__SANITIZE_ADDRESS__)
 #define TAVRISEN_ADDRESS_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define TAVRISEN_ADDRESS_SANITIZER 1
 #endif
#endif
#ifndef TAVRISEN_ADDRESS_SANITIZER
 #define TAVRISEN_ADDRESS_SANITIZER 0
#endif

#if defined (__SANITIZE_THREAD__)
 #define TAVRISEN_THREAD_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define TAVRISEN_THREAD_SANITIZER 1
 #endif
#endif
#ifndef TAVRISEN_THREAD_SANITIZER
 #define TAVRISEN_THREAD_SANITIZER 0
#endif
