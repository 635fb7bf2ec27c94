# file(1)'s magic entry, the shared-mime-info type application/x-ulb, the desktop entry that
# offers ulba's extraction for it, and ulba's bash completion; installed with the programs.

install(FILES dist/ulb.magic DESTINATION ${CMAKE_INSTALL_DATADIR}/ulb COMPONENT tools)
install(FILES dist/ulba.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
install(FILES dist/ulba.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME ulba COMPONENT tools)

# shared-mime-info's magic has fixed offsets only, where the magic entry follows the name length
# to the first block's header, and masks where it has ranges. So the same structure is spelled
# out for each name length: the length byte, the name's first byte no control character (0x20
# and up, as three masks), then the first block's method byte (0, 1 or 2) behind the name and
# its stored length under 0x5000 (at most 20000 is no mask). An empty first entry passes too: its
# zero stands where the stored length would, and its trailer's size, 0, where the method would.
set(ulb_mime_matches "")
foreach(name_length RANGE 1 14)
  math(EXPR block "5 + ${name_length}")
  math(EXPR method "7 + ${name_length}")
  string(APPEND ulb_mime_matches
    "      <match type=\"byte\" value=\"${name_length}\" offset=\"4\">\n")
  foreach(first "0x20:0xe0" "0x40:0xc0" "0x80:0x80")
    string(REPLACE ":" ";" first "${first}")
    list(GET first 0 first_value)
    list(GET first 1 first_mask)
    string(APPEND ulb_mime_matches
      "        <match type=\"byte\" value=\"${first_value}\" mask=\"${first_mask}\" offset=\"5\">\n")
    foreach(method_value 0 1 2)
      string(APPEND ulb_mime_matches
        "          <match type=\"byte\" value=\"${method_value}\" offset=\"${method}\">\n"
        "            <match type=\"little16\" value=\"0x0000\" mask=\"0xc000\" offset=\"${block}\"/>\n"
        "            <match type=\"little16\" value=\"0x4000\" mask=\"0xf000\" offset=\"${block}\"/>\n"
        "          </match>\n")
    endforeach()
    string(APPEND ulb_mime_matches "        </match>\n")
  endforeach()
  string(APPEND ulb_mime_matches "      </match>\n")
endforeach()
configure_file(dist/ulb.xml.in ${CMAKE_BINARY_DIR}/ulb.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ulb.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  COMPONENT tools)
