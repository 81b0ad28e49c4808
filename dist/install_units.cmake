# Runs at install time: writes the systemd units with the paths of this
# install, so the same build installed under /usr/local, a temporary prefix
# or the package's /usr starts the tarnwick it installed beside them.
# Expects TARNWICK_UNIT_SOURCE_DIR, TARNWICK_UNIT_DIR, TARNWICK_BINDIR_NAME
# and TARNWICK_DATADIR_NAME (the last three relative to the prefix).
set(TARNWICK_BINDIR "${CMAKE_INSTALL_PREFIX}/${TARNWICK_BINDIR_NAME}")
set(TARNWICK_DATADIR "${CMAKE_INSTALL_PREFIX}/${TARNWICK_DATADIR_NAME}/tarnwick")
set(unit_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TARNWICK_UNIT_DIR}")
foreach(unit tarnwick.service tarnwick@.service)
  message(STATUS "Installing: ${unit_dir}/${unit}")
  configure_file("${TARNWICK_UNIT_SOURCE_DIR}/${unit}.in" "${unit_dir}/${unit}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit_dir}/${unit}")
endforeach()
