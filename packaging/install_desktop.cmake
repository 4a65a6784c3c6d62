# Run by `cmake --install`: writes the desktop entry into the installed folder and, when asked
# to, registers the entry, the metainfo and the icons in the user's data folder.
cmake_policy(VERSION 3.25)

# A desktop-entry string value: backslashes doubled, line breaks written as escapes.
function(desktop_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The program as the Exec key names it: in double quotes (so a folder may hold blanks), with
# the characters that are special there escaped, and "%" doubled as field codes require.
function(desktop_exec out program)
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "%" "%%" program "${program}")
  desktop_string(program "\"${program}\"")
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
desktop_exec(TALLIMOR_EXEC "${prefix}/tallimor")
desktop_string(TALLIMOR_DIR "${prefix}")

# The folder's own entry names its icon by path, so the folder stands on its own.
desktop_string(TALLIMOR_ICON "${prefix}/icons/tallimor-48.png")
configure_file("${TALLIMOR_DESKTOP_IN}" "${TALLIMOR_STAGING}/folder/org.tallimor.Tallimor.desktop" @ONLY)
file(INSTALL "${TALLIMOR_STAGING}/folder/org.tallimor.Tallimor.desktop" DESTINATION "${prefix}")

if(TALLIMOR_REGISTER)
  if(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
    set(data "$ENV{XDG_DATA_HOME}")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(data "$ENV{HOME}/.local/share")
  else()
    message(FATAL_ERROR "Neither XDG_DATA_HOME nor HOME is set: nowhere to register the desktop entry")
  endif()
  # The registered entry names the icon by its theme name, so the menu picks the size it needs.
  set(TALLIMOR_ICON "org.tallimor.Tallimor")
  configure_file("${TALLIMOR_DESKTOP_IN}" "${TALLIMOR_STAGING}/data/org.tallimor.Tallimor.desktop" @ONLY)
  file(INSTALL "${TALLIMOR_STAGING}/data/org.tallimor.Tallimor.desktop" DESTINATION "${data}/applications")
  file(INSTALL "${TALLIMOR_METAINFO}" DESTINATION "${data}/metainfo")
  foreach(size 16 32 48)
    file(INSTALL "${TALLIMOR_ICON_DIR}/tallimor-${size}.png"
         DESTINATION "${data}/icons/hicolor/${size}x${size}/apps" RENAME org.tallimor.Tallimor.png)
  endforeach()
endif()
