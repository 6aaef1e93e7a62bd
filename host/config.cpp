#include "host/config.h"

HostConfig g_host_config;
