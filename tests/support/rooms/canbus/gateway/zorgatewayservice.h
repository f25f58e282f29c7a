// A gateway header a driver header of this small tree includes.
#pragma once
