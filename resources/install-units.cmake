# Run by `cmake --install` (and by CPack): fills in the systemd units so that
# their ExecStart names the program where this install puts it, under the
# prefix given now (cmake --install --prefix P), not the one the build was
# configured with; then installs them like any other file (DESTDIR, the
# manifest and the "-- Installing:" lines included).
# Set before this runs: VAZIVOD_BINDIR, VAZIVOD_DOCDIR (GNUInstallDirs,
# relative or absolute) and VAZIVOD_RESOURCES (the source's resources/).
foreach(dir BINDIR DOCDIR)
  if(IS_ABSOLUTE "${VAZIVOD_${dir}}")
    set(unit_${dir} "${VAZIVOD_${dir}}")
  else()
    set(unit_${dir} "${CMAKE_INSTALL_PREFIX}/${VAZIVOD_${dir}}")
  endif()
endforeach()
set(VAZIVOD_OVIDAD_PATH "${unit_BINDIR}/vazivod-ovidad")
set(VAZIVOD_DOC_DIR "${unit_DOCDIR}")

# The filled-in units wait in a folder of their own under the temporary
# folder: the build tree may belong to someone else than the one installing.
set(unit_tmp "$ENV{TMPDIR}")
if(NOT unit_tmp)
  set(unit_tmp /tmp)
endif()
string(RANDOM LENGTH 16 unit_tag)
set(unit_tmp "${unit_tmp}/vazivod-ovida-units-${unit_tag}")

# The user unit goes where the user manager looks for the packages' units;
# the system unit where the system manager does. Both under lib/ itself:
# units are not architecture-specific, so never under a multiarch lib dir.
foreach(kind user system)
  if(kind STREQUAL user)
    set(template "${VAZIVOD_RESOURCES}/vazivod-ovidad.service.in")
  else()
    set(template "${VAZIVOD_RESOURCES}/vazivod-ovidad.system.service.in")
  endif()
  file(READ "${template}" unit_text)
  file(CONFIGURE OUTPUT "${unit_tmp}/${kind}/vazivod-ovidad.service" CONTENT "${unit_text}" @ONLY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${unit_tmp}/${kind}/vazivod-ovidad.service")
endforeach()
file(REMOVE_RECURSE "${unit_tmp}")

# The system service's settings, read from its configuration directory
# (/etc/vazivod-ovidad when installed under /usr, as the package is).
if(IS_ABSOLUTE "${VAZIVOD_SYSCONFDIR}")
  set(unit_SYSCONFDIR "${VAZIVOD_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_SYSCONFDIR /etc)
else()
  set(unit_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/${VAZIVOD_SYSCONFDIR}")
endif()
file(INSTALL DESTINATION "${unit_SYSCONFDIR}/vazivod-ovidad/Quorvin/Larkpen" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${VAZIVOD_RESOURCES}/PellamSetting.system.reg" RENAME PellamSetting.reg)
