# The download engine: HTTP session, naming, and the run.
set(KESTROVA_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/http_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/naming.cpp
)
# The run needs the table reader, the image operations and the archive.
if(TARGET kestrova_input AND TARGET kestrova_imaging AND TARGET kestrova_archive)
  list(APPEND KESTROVA_ENGINE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_engine.cpp)
  set(KESTROVA_ENGINE_RUN ON)
endif()
add_library(kestrova_download STATIC ${KESTROVA_ENGINE_SOURCES})
target_include_directories(kestrova_download PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrova_download PUBLIC kestrova_common PRIVATE PkgConfig::CURL)
if(KESTROVA_ENGINE_RUN)
  target_link_libraries(kestrova_download PUBLIC kestrova_input kestrova_imaging kestrova_archive)
endif()
