# The QR and PDF417 detectors on A4 300-dpi pages (text, QR codes, PDF417
# symbols, a Code 128) beside zxing-cpp reading the same symbols, and the
# learned detector's refinement and post-processing per location with the
# scripted engine stand-in.
if(TARGET zuvedezo AND TARGET qvx_nnengine AND EXISTS "${CMAKE_SOURCE_DIR}/barcode/detect/qr_detect.h")
  if(NOT TARGET ZXing::ZXing)
    find_package(ZXing CONFIG REQUIRED)
  endif()
  add_executable(bench_qr_pdf417_detect ${CMAKE_CURRENT_LIST_DIR}/bench_qr_pdf417_detect.cpp)
  target_include_directories(bench_qr_pdf417_detect PRIVATE ${CMAKE_SOURCE_DIR}/barcode/detect
    ${CMAKE_SOURCE_DIR}/barcode/common ${CMAKE_SOURCE_DIR}/zuvedezo)
  target_link_libraries(bench_qr_pdf417_detect PRIVATE zuvedezo zcommon benchmark::benchmark ZXing::ZXing)
  target_compile_definitions(bench_qr_pdf417_detect PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
  set_target_properties(bench_qr_pdf417_detect PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(bench_qr_pdf417_detect qvx_nnengine)
endif()
