# Content deskew and punch-hole removal on A4 300-dpi pages beside Leptonica
# (binarisation + pixFindSkew; pixConnComp + pixSelectBySize on the 150-dpi
# edge bands), red print and preprocessing type 7 beside theirs; `--table`
# prints the content deskew's tilt table.
if(TARGET zuvedezo AND TARGET orient_testpages)
  pkg_check_modules(PAGE_LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_page_analysis ${CMAKE_CURRENT_LIST_DIR}/bench_page_analysis.cpp)
  target_link_libraries(bench_page_analysis PRIVATE zuvedezo orient_testpages benchmark::benchmark PkgConfig::PAGE_LEPT)
  set_target_properties(bench_page_analysis PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
