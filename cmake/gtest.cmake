# GoogleTest: an installed package where there is one for this target, else
# Debian's source folder built with our own compiler (the cross build's case).
find_package(GTest QUIET)
if(NOT TARGET GTest::gtest)
    set(LW_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${LW_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    target_compile_options(gtest PRIVATE -w)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
    endif()
endif()
