# Blank-page test, colour detection and background removal of A4 300-dpi
# pages, beside Leptonica's nearest operations.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_page_judge ${CMAKE_CURRENT_LIST_DIR}/bench_page_judge.cpp)
  target_include_directories(bench_page_judge PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests)
  target_link_libraries(bench_page_judge PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_page_judge PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
