# Outside libraries, all from Debian 12. ONNX Runtime is not linked: it is
# loaded at run time.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg OpenGL OpenGLWidgets Test)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(Threads REQUIRED)
if(NOT QV_FUZZ)
  find_package(GTest REQUIRED)
  if(QV_BUILD_BENCH)
    find_package(benchmark REQUIRED)
    # OpenCV only gives the benchmarks a reference point; never linked
    # into the program.
    find_package(OpenCV QUIET COMPONENTS core imgproc)
  endif()
endif()

# ONNX Runtime comes from npm (setup.sh); the program looks for it in its
# own folder only, so every folder with a program that may load it gets a
# copy. qv_place_onnxruntime(TARGET) puts one beside TARGET (an executable
# built into its folder's binary directory), once per folder. The test and
# benchmark helpers call it for theirs; QuarvelStudio gets its copy at the
# end of the top-level configuration, once its target exists.
set(QV_ONNXRUNTIME_LIBRARY
    "${CMAKE_SOURCE_DIR}/.deps/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"
    CACHE FILEPATH "The ONNX Runtime shared library copied beside the programs")
function(qv_place_onnxruntime target)
  if(NOT EXISTS "${QV_ONNXRUNTIME_LIBRARY}")
    return()
  endif()
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  file(RELATIVE_PATH rel "${CMAKE_BINARY_DIR}" "${dir}")
  string(MAKE_C_IDENTIFIER "qv_onnxruntime_${rel}" copy_target)
  if(NOT TARGET ${copy_target})
    set(dest "${dir}/libonnxruntime.so.1")
    add_custom_command(OUTPUT "${dest}"
      COMMAND ${CMAKE_COMMAND} -E copy "${QV_ONNXRUNTIME_LIBRARY}" "${dest}"
      DEPENDS "${QV_ONNXRUNTIME_LIBRARY}" VERBATIM)
    add_custom_target(${copy_target} DEPENDS "${dest}")
  endif()
  add_dependencies(${target} ${copy_target})
endfunction()
function(qv_place_onnxruntime_for_program)
  if(TARGET QuarvelStudio)
    qv_place_onnxruntime(QuarvelStudio)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL qv_place_onnxruntime_for_program)

# qv_onnx_test_models(TARGET): the tiny ONNX models of the AI tests and
# benchmarks, written by Debian's Python (the one that sees python3-onnx)
# into the build tree; TARGET gets their folder as QV_ONNX_MODELS.
set(QV_ONNX_MODEL_DIR "${CMAKE_BINARY_DIR}/onnx_models")
function(qv_onnx_test_models target)
  if(NOT TARGET qv_onnx_models)
    set(script "${CMAKE_SOURCE_DIR}/tests/engine/make_onnx_models.py")
    set(stamp "${QV_ONNX_MODEL_DIR}/models.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND /usr/bin/python3 "${script}" "${QV_ONNX_MODEL_DIR}"
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS "${script}" VERBATIM)
    add_custom_target(qv_onnx_models DEPENDS "${stamp}")
  endif()
  add_dependencies(${target} qv_onnx_models)
  target_compile_definitions(${target} PRIVATE QV_ONNX_MODELS="${QV_ONNX_MODEL_DIR}")
endfunction()
