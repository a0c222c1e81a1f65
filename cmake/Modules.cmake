# Every module of the suite, by folder: the build adds each folder that has
# code (a CMakeLists.txt); the property-list test reads every folder's table.
set(LUMORA_MODULE_DIRS
    filters/halfinvert filters/bulge filters/squeeze filters/vortex filters/radial filters/gust
    filters/offsetmap filters/slabs filters/blocks filters/undulate filters/skew filters/edgeblur
    filters/alternatives
    render/glare render/lighting render/texture render/nimbus
    shapewrap
    exporters/tgafile exporters/curvesave exporters/indexedexport
    automation/clampsize automation/proofsheet automation/pagestoimages automation/ifconvert
    automation/scaleguide automation/cmsguide
    extensions/parallel extensions/profiler)
