select transfer_id,
       amount,
       commissum,
       transfer_type,
       CURRENCY_ID,
       (select first 1 c.currency_sname from CURRENCY c
         where c.CURRENCY_ID = TRANSFER.CURRENCY_ID),
       (select first 1 co.COUNTRY_NAME from bank b
          join REGION r on r.REGION_ID = b.region_id
          join COUNTRY co on co.ID = r.country_id
         where b.bank_id = TRANSFER.bankfrom),
       SENDER_FIRSTNAME,
       SENDER_MIDDLENAME,
       SENDER_LASTNAME,
       (select first 1 co.COUNTRY_NAME from bank b
          join REGION r on r.REGION_ID = b.region_id
          join COUNTRY co on co.ID = r.country_id
         where b.bank_id = TRANSFER.bankto),
       RECEIVER_FIRSTNAME,
       RECEIVER_MIDDLENAME,
       RECEIVER_LASTNAME,
       ALTER_CONTROL,
       TRANSFER_DATE,
       TRANSFER_STATUS,
       TRANSFER_COMMENT
from TRANSFER
