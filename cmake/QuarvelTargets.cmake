# Helpers that keep every folder's CMakeLists.txt to a few lines.

# qv_library(NAME SOURCES...): an engine-side static library; sources are
# relative to the calling folder; the repository root is the include root
# ("engine/image.h").
function(qv_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(QV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    # One vector flavour: see engine/simd_clones.h.
    target_compile_definitions(${name} PRIVATE QV_SIMD_BASELINE_ONLY)
  endif()
endfunction()

# qv_gtests(PREFIX LIBS...): one test program per tests/<folder>/test_*.cpp,
# so a broken test file never blocks the others from building.
function(qv_gtests prefix)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp")
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    set(target test_${prefix}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      QV_SHARED_DATA="${QV_SHARED_DATA}"
      QV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    qv_place_onnxruntime(${target})
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# qv_benchmarks(LIBS...): one benchmark program per bench/bench_*.cpp.
function(qv_benchmarks)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp")
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE ${ARGN} benchmark::benchmark)
    qv_place_onnxruntime(${stem})
    if(OpenCV_FOUND)
      target_compile_definitions(${stem} PRIVATE QV_HAVE_OPENCV=1)
      target_include_directories(${stem} PRIVATE ${OpenCV_INCLUDE_DIRS})
      target_link_libraries(${stem} PRIVATE ${OpenCV_LIBS})
    endif()
  endforeach()
endfunction()

# qv_fuzzer(NAME SOURCE LIBS...): a libFuzzer target, run by CTest for
# QV_FUZZ_SECONDS on its seed corpus tests/fuzz/corpus/NAME.
set(QV_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs under CTest")
function(qv_fuzzer name src)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/corpus-${name}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
            ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
            $<TARGET_FILE:${name}> -max_total_time=${QV_FUZZ_SECONDS}
            -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1
            ${work} ${corpus})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  file(MAKE_DIRECTORY ${work})
endfunction()

# qv_widget_tests(PREFIX LIBS... [SKIP file...]): one program per
# tests/<folder>/test_*.cpp for window code. Their common entry point
# (tests/app/app_test_main.cpp) points every settings folder into a
# temporary folder before the Qt application exists; each program gets an
# output folder of its own, since some tests place files beside it.
function(qv_widget_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SKIP")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp")
  foreach(skipped ${arg_SKIP})
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${skipped}")
  endforeach()
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    set(target test_${prefix}_${stem})
    add_executable(${target} ${src} ${CMAKE_SOURCE_DIR}/tests/app/app_test_main.cpp)
    set_target_properties(${target} PROPERTIES AUTOMOC ON
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${stem}")
    target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} Qt6::Test GTest::gtest)
    target_compile_definitions(${target} PRIVATE
      QV_SHARED_DATA="${QV_SHARED_DATA}"
      QV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      QV_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
