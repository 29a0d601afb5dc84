# The fuzz targets and the libraries each one needs, shared by the fuzzers
# (fuzz/) and the corpus replay tests (tests/fuzz/). Entry: name|lib,lib...
# The source of target NAME is fuzz/NAME_fuzz.cpp, its corpus
# tests/fuzz/corpus/NAME/.
set(KV_FUZZ_TARGETS
  "cue_sheet|kv_sim"
  "drive_spec|kv_sim"
  "toc|kv_core,kv_metadata"
  "cddb_reply|kv_metadata"
  "cddb_exchange|kv_metadata"
  "cdplayer_ini|kv_metadata,kv_platform"
  "registry_store|kv_platform"
  "codepage|kv_platform"
  "drive_answers|kv_device,kv_core,kv_metadata"
  "structure_answers|kv_device"
  "variant_dispatch|kv_automation"
  "extract_sync|kv_extract"
  "object_session|kv_vantaro2,kv_sim"
  "musicbrainz_answer|vantaro_ripping"
  "drive_settings|vantaro_ripping"
)

# kv_fuzz_target_parts(entry name_var libs_var): splits an entry.
function(kv_fuzz_target_parts entry name_var libs_var)
  string(REPLACE "|" ";" parts "${entry}")
  string(REPLACE "," ";" parts "${parts}")
  list(GET parts 0 name)
  list(SUBLIST parts 1 -1 libs)
  set(${name_var} ${name} PARENT_SCOPE)
  set(${libs_var} ${libs} PARENT_SCOPE)
endfunction()
