// device-udn [NAME...]: one line per name, the persistent UDN of that device name or "(none)" when
// the name cannot name one. Without names, the four UDNs of the device's own roles, each as
// "role=UDN".
#include <sonaveracpp/DeviceUdn.h>

#include <cstdio>

using namespace Morvex::Tools;

int main(int argc, char **argv)
{
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const String udn = getDeviceUdn(argv[i]);
            std::printf("%s\n", udn.empty() ? "(none)" : udn.c_str());
        }
        return 0;
    }
    std::printf("renderer=%s\nconfig-service=%s\nmeta-server=%s\nmaster-process=%s\n", getRendererUdn().c_str(),
                getConfigServiceUdn().c_str(), getMetaServerUdn().c_str(), getMasterProcessUdn().c_str());
    return 0;
}
