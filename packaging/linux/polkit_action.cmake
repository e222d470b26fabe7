# Run by `cmake --install`: writes the polkit action with the path the install
# helper gets under the prefix of this installation (which may differ from
# the configured one), for the install rule after it to copy.
#   quorvane_polkit_template, quorvane_polkit_output, quorvane_bindir: set by
#   the install rule before this one
if(IS_ABSOLUTE "${quorvane_bindir}")
  set(helper_path "${quorvane_bindir}/quorvane-install-bundle")
else()
  set(helper_path "${CMAKE_INSTALL_PREFIX}/${quorvane_bindir}/quorvane-install-bundle")
endif()
cmake_path(NORMAL_PATH helper_path)
# The path is element text in XML.
set(helper_path_xml "${helper_path}")
string(REPLACE "&" "&amp;" helper_path_xml "${helper_path_xml}")
string(REPLACE "<" "&lt;" helper_path_xml "${helper_path_xml}")
string(REPLACE ">" "&gt;" helper_path_xml "${helper_path_xml}")
configure_file("${quorvane_polkit_template}" "${quorvane_polkit_output}" @ONLY)
