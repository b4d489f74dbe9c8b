// A loadable library that is no kelvix plugin: it has no init entry.
extern "C" __attribute__((visibility("default"))) int kelvix_host_test_not_a_plugin()
{
    return 0;
}
