# Saving and reading an A4 300-dpi page through the image library, beside
# libjpeg and libpng called directly for the same JPEG and PNG work.
if(TARGET zuvedezo)
  find_package(JPEG REQUIRED)
  find_package(PNG REQUIRED)
  add_executable(bench_files ${CMAKE_CURRENT_LIST_DIR}/bench_files.cpp)
  target_link_libraries(bench_files PRIVATE zuvedezo benchmark::benchmark JPEG::JPEG PNG::PNG)
  set_target_properties(bench_files PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
