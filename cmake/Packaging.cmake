# Debian packages, made by CPack from an existing build tree (scripts/package.sh):
#   quillon          the window, quillon-cli, quillon-align and quillon-release, their data,
#                    desktop entry, AppStream metainfo, manual pages and bash completion
#   quillon-service  varnokd with the aligner's worker, a systemd unit (not enabled) and the
#                    deployment files under deploy/
#   libvarnok1       the client library;  libvarnok-dev  its header and link
# Install rules without a component belong to quillon. The updater is not packaged: a
# system installation is updated by the system's package manager.

set(QUILLON_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc)

# Manual pages and changelogs are installed compressed, as Debian wants them.
set(quillon_compressed "")
function(quillon_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(quillon_compressed ${quillon_compressed} ${output} PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
quillon_gzip(${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(page quillon-cli.1 quillon-align.1 quillon-release.1 varnokd.8)
  quillon_gzip(${PROJECT_SOURCE_DIR}/data/man/${page} ${PROJECT_BINARY_DIR}/packaging/${page}.gz)
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${quillon_compressed})

set(man ${PROJECT_BINARY_DIR}/packaging)
install(FILES ${man}/quillon-cli.1.gz ${man}/quillon-align.1.gz ${man}/quillon-release.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT quillon)
install(FILES ${man}/varnokd.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT service)
install(FILES data/completion/quillon-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT quillon)
install(FILES data/example.quillon.Quillon.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT quillon)
install(FILES data/systemd/varnokd.service DESTINATION lib/systemd/system COMPONENT service)
# The deployment files another part of the tree keeps for running the service at scale.
install(DIRECTORY deploy/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quillon-service/deploy
  COMPONENT service OPTIONAL)
foreach(package quillon quillon-service libvarnok1 libvarnok-dev)
  set(component quillon)
  if(package STREQUAL "quillon-service")
    set(component service)
  elseif(package STREQUAL "libvarnok1")
    set(component libvarnok)
  elseif(package STREQUAL "libvarnok-dev")
    set(component libvarnokdev)
  endif()
  install(FILES data/debian/copyright ${man}/changelog.gz
    DESTINATION ${QUILLON_DOC_DIR}/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_CONTACT "The Quillon developers <dev@quillon.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quillon service libvarnok libvarnokdev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvarnok comes with these packages; dpkg-shlibdeps finds it in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/varnok)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.quillon.example/")

set(CPACK_DEBIAN_QUILLON_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_QUILLON_PACKAGE_SECTION video)
# Programs it runs and a platform plugin Qt loads: no library link shows them.
set(CPACK_DEBIAN_QUILLON_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins")
set(CPACK_DEBIAN_QUILLON_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
# Descriptions: a summary line, then the long description (CPack indents it; an empty
# line separates paragraphs).
set(CPACK_COMPONENT_QUILLON_DESCRIPTION "subtitles from a transcript and the speech of a video
Quillon aligns a transcript you already have, one subtitle line per text line,
with the speech of a video or audio file, and lets you proofread the cues in a
grid, on the waveform and under a video preview, then save them as SubRip, ASS
or WebVTT.

This package has the window, quillon-cli (the same jobs headless),
quillon-align (the offline aligner on its own) and quillon-release (signed
update packages).")
set(CPACK_COMPONENT_QUILLON_DEPENDS service libvarnok)

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quillon-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "ffmpeg, pocketsphinx-en-us")
set(CPACK_COMPONENT_SERVICE_DESCRIPTION "Quillon's recognition service, varnokd
varnokd serves the Quillon client library: accounts, balances, resumable
uploads of recordings and the alignment of transcripts with them. quillon-cli
starts one of its own for a single user; a shared service runs from the
systemd unit varnokd.service, which is installed but not enabled.")

set(CPACK_DEBIAN_LIBVARNOK_PACKAGE_NAME libvarnok1)
set(CPACK_DEBIAN_LIBVARNOK_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The library cache is refreshed by a trigger (CPack also calls ldconfig itself).
configure_file(${PROJECT_SOURCE_DIR}/data/debian/libvarnok1.triggers ${PROJECT_BINARY_DIR}/packaging/libvarnok1/triggers
  COPYONLY)
set(CPACK_DEBIAN_LIBVARNOK_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/libvarnok1/triggers)
set(CPACK_COMPONENT_LIBVARNOK_DESCRIPTION "client library of the Quillon recognition service
libvarnok speaks the wire protocol of varnokd through a plain C interface:
logins, balances, uploads of recordings with their transcripts and the timed
text back.")

set(CPACK_DEBIAN_LIBVARNOKDEV_PACKAGE_NAME libvarnok-dev)
set(CPACK_DEBIAN_LIBVARNOKDEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBVARNOKDEV_DESCRIPTION "client library of the Quillon recognition service (development)
The header varnok.h and the link to libvarnok, for programs that speak to
varnokd.")
set(CPACK_COMPONENT_LIBVARNOKDEV_DEPENDS libvarnok)

include(CPack)
