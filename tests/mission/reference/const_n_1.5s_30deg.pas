
  {Stage 3 constants updated from simulation}
  S3_Mp    =   16617; {kg, mainstage propellant mass used, 17915 kg total -
                           1089 kg unusable - 154 kg reserve -  55 kg deorbit}
  S3_Ms    =    5129; {kg, cutoff mass,  3831 kg dry + 1089 kg unusable +
                           154 kg reserve +  55 kg deorbit}
  S3_U_Mp  =      71; {kg, ullage and RCS propellant}
  SC_M     =   87976; {kg, Spacecraft mass}
