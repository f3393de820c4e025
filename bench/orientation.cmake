# Page orientation (method 0 on its template path, 1 and 6) on A4 300-dpi
# pages beside Tesseract's OSD; the accuracy table over generated pages.
if(TARGET zuvedezo AND TARGET orient_testpages)
  pkg_check_modules(ORIENT_TESS REQUIRED IMPORTED_TARGET tesseract lept)
  add_executable(bench_orientation ${CMAKE_CURRENT_LIST_DIR}/bench_orientation.cpp)
  target_link_libraries(bench_orientation PRIVATE zuvedezo orient_testpages benchmark::benchmark PkgConfig::ORIENT_TESS)
  set_target_properties(bench_orientation PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
