# Hue, tone, filters, streak removal and column correction of A4 300-dpi pages,
# each beside its Leptonica anchor or a direct loop, with the heap peak per call.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_imageops_a ${CMAKE_CURRENT_LIST_DIR}/bench_imageops_a.cpp)
  target_link_libraries(bench_imageops_a PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  target_link_options(bench_imageops_a PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free
    -Wl,--wrap=IL_Calloc -Wl,--wrap=IL_Free -Wl,--wrap=_ZN5ilrec15alloc_unclearedEj)
  set_target_properties(bench_imageops_a PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
