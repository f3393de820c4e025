# Image files: libjpeg, libpng and libtiff for the format modules; nlohmann_json for the EXIF writer.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(zuvedezo PUBLIC JPEG::JPEG PNG::PNG TIFF::TIFF)
target_link_libraries(zuvedezo PRIVATE nlohmann_json::nlohmann_json)
include(${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
