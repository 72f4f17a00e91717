# `make package`: a Debian package of the installed tree. Library dependencies are
# computed from the executable by dpkg-shlibdeps; the list below adds only what the
# program needs at run time without linking it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk-zuzo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velk)
set(CPACK_PACKAGE_CONTACT "Velk <zuzo@velk.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop command center for the Velk agent platform")
set(CPACK_PACKAGE_DESCRIPTION
    "Lists, opens and creates conversations with a Velk agent, sends typed or dictated turns with
attachments, shows the agent's steps live, answers its questions and tool approvals and reads
answers aloud.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY velk-zuzo)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# hicolor-icon-theme owns the icon folders and the theme index the icons go into;
# the dbus session bus carries the desktop notifications. The audio and file-type
# libraries are opened on first use rather than linked, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "hicolor-icon-theme, libsdl2-2.0-0, libmpg123-0, libwebrtc-audio-processing1, libmagic1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session | dbus-x11")
include(CPack)
