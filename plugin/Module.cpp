// The effect module's own translation unit. The two exported entry points (PluginDataEntryFunction2, EffectMain)
// live in the host library, which the module links in whole; on Windows the module also carries host/Brivana.rc.
