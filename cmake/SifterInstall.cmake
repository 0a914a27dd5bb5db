# Install layout: the program folder lib/sifter (sifter, sifter-cli, the two
# libraries it loads by file name, swaprun, the message texts) with links in
# bin/, plus the desktop entry, icon, AppStream metadata and README.
include(GNUInstallDirs)
set(SIFTER_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/sifter)

set(sifter_programs sifter-cli swaprun)
if(SIFTER_HAVE_QT)
  list(PREPEND sifter_programs sifter)
endif()
install(TARGETS ${sifter_programs} RUNTIME DESTINATION ${SIFTER_INSTALL_DIR})
install(TARGETS lexacore netreq LIBRARY DESTINATION ${SIFTER_INSTALL_DIR} NAMELINK_SKIP)
install(FILES data/sifter.txr data/sifter.ja.txr DESTINATION ${SIFTER_INSTALL_DIR})

foreach(program ${sifter_programs})
  if(program STREQUAL "swaprun")
    continue()
  endif()
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${SIFTER_INSTALL_DIR}/${program}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ../${SIFTER_INSTALL_DIR}/${program}\")")
endforeach()

if(SIFTER_HAVE_QT)
  install(FILES data/sifter.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/sifter.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES data/io.github.sifter.Sifter.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB: the dependencies are the runtime packages the programs link.
set(CPACK_PACKAGE_NAME sifter)
set(CPACK_PACKAGE_VENDOR "Sifter")
set(CPACK_PACKAGE_CONTACT "Sifter developers <sifter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Full-text search for Japanese text in every character code")
set(CPACK_PACKAGE_INSTALL_DIRECTORY sifter)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, libmigemo1, cmigemo-common")
include(CPack)
