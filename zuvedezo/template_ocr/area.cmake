# Template OCR: the character templates are rendered at build time by
# template_gen (FreeType) and staged as installation data in the library's
# own folder, scansdk/lib/character/.
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
add_executable(template_gen ${CMAKE_CURRENT_LIST_DIR}/tools/template_gen.cpp)
target_link_libraries(template_gen PRIVATE Freetype::Freetype PNG::PNG)
set(ZUVEDEZO_TOCR_STAMP ${CMAKE_CURRENT_BINARY_DIR}/generated/character_templates.stamp)
add_custom_command(OUTPUT ${ZUVEDEZO_TOCR_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QVX_STAGE_LIB}/character
  COMMAND template_gen ${QVX_STAGE_LIB} /usr/share/fonts/truetype
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -E touch ${ZUVEDEZO_TOCR_STAMP}
  DEPENDS template_gen VERBATIM
  COMMENT "character templates")
add_custom_target(character_templates ALL DEPENDS ${ZUVEDEZO_TOCR_STAMP})
