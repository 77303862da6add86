# Writes the page's service worker (sw.js) into SITE_DIR from TEMPLATE: the list of the
# site's files (FILES, names in SITE_DIR joined by "|"), and a build id that is the hash of
# their contents, so that a changed file makes a new worker with a cache of its own.
string(REPLACE "|" ";" names "${FILES}")
list(SORT names)
set(hashes "")
set(files "'./'")
foreach(name ${names})
  file(SHA256 ${SITE_DIR}/${name} hash)
  string(APPEND hashes "${name} ${hash}\n")
  string(APPEND files ", '${name}'")
endforeach()
string(SHA256 build "${hashes}")
string(SUBSTRING ${build} 0 16 KEYCLACK_BUILD_ID)
set(KEYCLACK_SITE_FILES ${files})
configure_file(${TEMPLATE} ${SITE_DIR}/sw.js @ONLY)
