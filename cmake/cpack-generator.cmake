# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE). The Debian
# packages take the components runtime, dev, tools, svc and svc_dev, one
# package each; the archives take everything that is installed.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL runtime dev tools svc svc_dev)
endif()
