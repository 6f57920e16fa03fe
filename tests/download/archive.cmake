kestrova_test(archive_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_test.cpp
  LIBS kestrova_archive LABELS archive)
