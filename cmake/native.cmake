# The native (Linux) build: the modules that need no Windows header, their
# unit tests and the fuzzers, under AddressSanitizer and
# UndefinedBehaviorSanitizer. The program itself is built for Windows only.
set(LW_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_library(lwportable STATIC ${LW_PORTABLE_SOURCES})
target_include_directories(lwportable PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(lwportable PUBLIC ${LW_SANITIZE} -g)
target_link_options(lwportable PUBLIC ${LW_SANITIZE})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coverage for the fuzzers, without libFuzzer's own main in the tests.
    target_compile_options(lwportable PUBLIC -fsanitize=fuzzer-no-link)
endif()

enable_testing()
include(cmake/gtest.cmake)
set(NATIVE_UNIT_TESTS test_base64 test_bocodec test_dialogue test_eventformat test_hostprofile test_iisreply test_linescan
    test_ntlm test_peertext test_rdpneg test_rfb test_ssh test_tds test_telnetcmd)
foreach(name ${NATIVE_UNIT_TESTS})
    add_executable(native_${name} tests/unit/${name}.cpp tests/unit/native_main.cpp)
    target_compile_definitions(native_${name} PRIVATE LW_NATIVE)
    target_link_libraries(native_${name} PRIVATE lwportable GTest::gtest)
    add_test(NAME native_${name} COMMAND native_${name})
endforeach()

# The fuzzers need clang's libFuzzer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(FUZZERS fuzz_addresstext fuzz_base64 fuzz_bodatagram fuzz_dialogue fuzz_eventformat fuzz_httpline fuzz_iisreply
        fuzz_linescan fuzz_ntlm fuzz_peertext fuzz_rdpneg fuzz_rfb fuzz_ssh fuzz_tds fuzz_telnetcmd)
    foreach(name ${FUZZERS})
        add_executable(${name} tests/fuzz/${name}.cpp)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name} PRIVATE lwportable)
    endforeach()
endif()
