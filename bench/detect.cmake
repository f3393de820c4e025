# Identity-card detection on a 300-dpi flatbed page, red drop-out and
# background whitening of an A4 300-dpi colour page, beside Leptonica.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_detect ${CMAKE_CURRENT_LIST_DIR}/bench_detect.cpp)
  target_include_directories(bench_detect PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests)
  target_link_libraries(bench_detect PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_detect PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
