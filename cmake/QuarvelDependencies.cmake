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
