
  {Stage 3 constants updated from simulation}
  S3_Mp    =   15909; {kg, mainstage propellant mass used, 17201 kg total -
                           1089 kg unusable - 148 kg reserve -  55 kg deorbit}
  S3_Ms    =    5123; {kg, cutoff mass,  3831 kg dry + 1089 kg unusable +
                           148 kg reserve +  55 kg deorbit}
  S3_U_Mp  =      71; {kg, ullage and RCS propellant}
  SC_M     =   88690; {kg, Spacecraft mass}
