# libpixora loading and saving an A4 300-dpi page in JPEG, PNG and TIFF, beside
# libjpeg-turbo, libpng and libtiff called directly.
if(TARGET pixora)
  find_package(JPEG REQUIRED)
  find_package(PNG REQUIRED)
  find_package(TIFF REQUIRED)
  add_executable(bench_pixora_files ${CMAKE_CURRENT_LIST_DIR}/bench_pixora_files.cpp)
  target_link_libraries(bench_pixora_files PRIVATE pixora benchmark::benchmark JPEG::JPEG PNG::PNG TIFF::TIFF)
  set_target_properties(bench_pixora_files PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
    BUILD_RPATH "${QVX_STAGE_LIB}")
endif()
