# Deskew, crop, sharpen and rotation of A4 300-dpi pages, beside Leptonica.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_processing ${CMAKE_CURRENT_LIST_DIR}/bench_processing.cpp)
  target_include_directories(bench_processing PRIVATE ${CMAKE_SOURCE_DIR}/zuvedezo/tests)
  target_link_libraries(bench_processing PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_processing PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  # The page pipeline's deskew on pages of the simulated scanner, per backing.
  if(TARGET qvxscansdk_core AND TARGET sanesim_client)
    target_link_libraries(bench_processing PRIVATE qvxscansdk_core sanesim_client)
    target_include_directories(bench_processing PRIVATE ${CMAKE_SOURCE_DIR}/sdk/src ${CMAKE_SOURCE_DIR}/sdk/tests
                               ${CMAKE_SOURCE_DIR}/platform/sanesim/src)
    target_compile_definitions(bench_processing PRIVATE QVX_DESKEW_TABLE=1)
  endif()
endif()
