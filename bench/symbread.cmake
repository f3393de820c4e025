# Barcode dispatcher on an A4 300-dpi page (QR, Code 128, PDF417): libsymbread
# beside its engines called through their own factories and the raw decoders.
if(TARGET symbread AND TARGET qvx_engine_zbar AND TARGET qvx_engine_zxing)
  if(NOT TARGET ZXing::ZXing)
    find_package(ZXing CONFIG REQUIRED)
  endif()
  find_package(PNG REQUIRED)
  add_executable(bench_symbread ${CMAKE_CURRENT_LIST_DIR}/bench_symbread.cpp)
  target_include_directories(bench_symbread PRIVATE ${CMAKE_SOURCE_DIR}/libs/symbread/include)
  target_link_libraries(bench_symbread PRIVATE benchmark::benchmark ZXing::ZXing ${QVX_SYSTEM_ZBAR} PNG::PNG ${CMAKE_DL_LIBS})
  target_compile_definitions(bench_symbread PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  set_target_properties(bench_symbread PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_symbread symbread qvx_engine_zbar qvx_engine_zxing qvx_engine_ravizizxing)
endif()
