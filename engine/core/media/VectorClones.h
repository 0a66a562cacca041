#pragma once
// ZANFO_VECTOR_CLONES: marks a hot loop function to be built once more for AVX2, the copy chosen
// when the program loads. Sanitizer builds get one plain build instead: the loader runs the
// choosing function before the sanitizer's runtime is set up, which crashes at start.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZANFO_VECTOR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZANFO_VECTOR_CLONES
#endif
#endif
#if !defined(ZANFO_VECTOR_CLONES) && defined(__x86_64__)
#define ZANFO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#ifndef ZANFO_VECTOR_CLONES
#define ZANFO_VECTOR_CLONES
#endif
