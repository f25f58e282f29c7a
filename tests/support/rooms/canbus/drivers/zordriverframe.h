// A driver header the gateway of this small tree includes.
#pragma once
