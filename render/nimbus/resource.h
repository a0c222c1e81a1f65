// Resource ids of nimbus.
#pragma once

#define IDD_ABOUT 16000
