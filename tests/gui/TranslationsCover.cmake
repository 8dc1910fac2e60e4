# Extracts the translatable texts of gui/ afresh into a copy of the English
# file: a text without its translation, or an entry whose text is gone from
# the sources, means lumora_en.ts needs `lupdate` and its translations.
file(MAKE_DIRECTORY ${WORK})
configure_file(${TS} ${WORK}/lumora_en.ts COPYONLY)
execute_process(COMMAND ${LUPDATE} -silent -locations none -no-obsolete
                        -source-language zh_CN -target-language en ${SOURCES}
                        -ts ${WORK}/lumora_en.ts
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${rc})")
endif()
file(READ ${TS} before)
file(READ ${WORK}/lumora_en.ts after)
string(REGEX MATCHALL "<source>[^<]*</source>" sources_before "${before}")
string(REGEX MATCHALL "<source>[^<]*</source>" sources_after "${after}")
list(LENGTH sources_before n_before)
list(LENGTH sources_after n_after)
if(after MATCHES "type=\"unfinished\"")
  string(REGEX MATCHALL "<source>[^<]*</source>\n *<translation type=\"unfinished\"" missing "${after}")
  message(FATAL_ERROR "texts without an English translation:\n${missing}")
endif()
if(after MATCHES "<translation></translation>")
  message(FATAL_ERROR "empty translations in lumora_en.ts")
endif()
if(NOT n_before EQUAL n_after)
  message(FATAL_ERROR "lumora_en.ts holds ${n_before} texts, the sources ${n_after}")
endif()
