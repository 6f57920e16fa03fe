# The download engine: HTTP session, naming, and the run.
add_library(kestrova_download STATIC
  ${CMAKE_CURRENT_LIST_DIR}/download_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/naming.cpp
)
target_include_directories(kestrova_download PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The image operations are linked in, except where the executable sets KESTROVA_IMAGING_MODULE:
# the program opens them as a module with its first run (src/app).
target_link_libraries(kestrova_download
  PUBLIC kestrova_common kestrova_input kestrova_archive
         $<$<NOT:$<BOOL:$<TARGET_PROPERTY:KESTROVA_IMAGING_MODULE>>>:kestrova_imaging>
  PRIVATE PkgConfig::CURL)
