kestrova_test(archive_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_test.cpp
  LIBS kestrova_archive LABELS archive)
# Writes and checks a 4.2 GB archive: its own label so it can be run, or left out, alone.
kestrova_test(archive_zip64_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_zip64_test.cpp
  LIBS kestrova_archive LABELS archive zip64 TIMEOUT 600)
