# Sourced by test.sh and fuzz.sh: the options of the two sanitizer builds, in one place so
# that both scripts configure build/asan alike. clang compiles the address build faster
# than gcc, and there the libFuzzer targets share its libraries with the suites. The thread
# build stays with gcc: clang links its ThreadSanitizer runtime with an operator new of its
# own, which shuts out the allocation counter of the tests.
tsan_options=(-DTAVRISEN_SANITIZE=thread -DTAVRISEN_BENCH=OFF)
asan_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVRISEN_SANITIZE=address -DTAVRISEN_FUZZ=ON
              -DTAVRISEN_BENCH=OFF)
