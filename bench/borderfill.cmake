# Border fill of A4 300-dpi pages, beside Leptonica.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_borderfill ${CMAKE_CURRENT_LIST_DIR}/bench_borderfill.cpp)
  target_include_directories(bench_borderfill PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests)
  target_link_libraries(bench_borderfill PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_borderfill PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
