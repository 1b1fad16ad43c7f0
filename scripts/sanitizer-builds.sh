# Sourced by test.sh and fuzz.sh: the options of the two sanitizer builds, in one place so
# that both scripts configure build/asan alike. clang compiles these builds faster than
# gcc, and in the address build the libFuzzer targets share its libraries with the suites.
clang_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVRISEN_BENCH=OFF)
tsan_options=("${clang_options[@]}" -DTAVRISEN_SANITIZE=thread)
asan_options=("${clang_options[@]}" -DTAVRISEN_SANITIZE=address -DTAVRISEN_FUZZ=ON)
